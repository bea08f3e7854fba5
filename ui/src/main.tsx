import { render } from 'preact';
import { backendChoice } from './backend/backend';
import { App } from './shell/App';
import './shell/theme.css';

// The back end is chosen once, as the main script loads.
backendChoice();

const root = document.getElementById('app');
if (root) render(<App />, root);

// The in-frame script of the design view, compiled into one IIFE at build time.
import code from './frame/main.ts?iife';

export const FRAME_SCRIPT: string = code;

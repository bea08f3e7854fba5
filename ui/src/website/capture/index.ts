// Website capture: the address rule and import inputs, the design package with its
// budgets and sanitising, and what the preview and the repair need of the package.
export * from './address';
export * from './assets';
export * from './capture';
export * from './repair';
export * from './scriptImages';

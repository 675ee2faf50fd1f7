// Where features plug into the shell.

/** The generation hook's surface the shell needs (the render feature provides it). */
export type RunControls = {
  /** A run is going: the Projects breadcrumb is disabled. */
  running: boolean;
  /** Back to idle on every change of project. */
  reset(): void;
  /** CSV export of the planned videos before a render (menu and Settings menu). */
  exportCsvBeforeRender?: () => Promise<void>;
};

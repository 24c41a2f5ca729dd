/** The dashboard keeps itself current at this period while it is shown. */
export const POLL_MS = 30000;

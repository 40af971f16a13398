// Filled in by the algorithm's own change.

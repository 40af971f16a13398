// The editor lands with its own change.

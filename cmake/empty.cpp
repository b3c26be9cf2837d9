// Intentionally empty: stands in for a target that has no sources yet.

// Owns the precompiled headers the test binaries share.

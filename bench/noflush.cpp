// Loaded into the program with LD_PRELOAD by bench/run: every flush of a file
// or a directory returns at once, having done nothing, so that the program's
// time without its flushes can be set beside its time with them. For measuring
// only: a run under it is durable only as far as the file system's own
// writeback takes it.

extern "C" {

int fsync(int) {
  return 0;
}

int fdatasync(int) {
  return 0;
}

} // extern "C"

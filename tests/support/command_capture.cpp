/*
 * Lets a subcommand run in the test process while its standard streams point at files in the
 * test's folder, then restores both streams and returns the exit code with the two texts.
 */
#include "tests/support/command_capture.h"

#include <cstdio>

#ifndef _WIN32
#include <unistd.h>

namespace testzip {

CommandOutcome RunCaptured(Subcommand command, const std::vector<std::string>& args,
                           const TempDir& dir) {
  std::string outPath = dir.Native("stdout.txt"), errPath = dir.Native("stderr.txt");
  std::fflush(stdout);
  std::fflush(stderr);
  int savedOut = dup(fileno(stdout)), savedErr = dup(fileno(stderr));
  (void)!std::freopen(outPath.c_str(), "w", stdout);
  (void)!std::freopen(errPath.c_str(), "w", stderr);
  int code = command(args);
  // Flushed before the descriptors are switched back, or text still buffered would reach the real
  // streams instead of the files.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, fileno(stdout));
  dup2(savedErr, fileno(stderr));
  close(savedOut);
  close(savedErr);
  Bytes out = ReadFile(outPath), err = ReadFile(errPath);
  return {code, std::string(out.begin(), out.end()), std::string(err.begin(), err.end())};
}

}  // namespace testzip
#endif

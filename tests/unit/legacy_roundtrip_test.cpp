// Round trips through the test encoders and ExtractEntry for methods 1 to 6: every sample
// input comes back byte for byte, also with the archive delivered in short reads.
#include "tests/support/implode_encoder.h"
#include "tests/support/legacy_run.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/hooks.h"
#include "tests/support/short_reads.h"
#endif

#include <functional>

using testzip::Bytes;

namespace {

struct Method {
  const char* name;
  uint16_t method;
  uint16_t flags;
  std::function<Bytes(const Bytes&)> encode;
};

std::vector<Method> Methods() {
  std::vector<Method> m;
  m.push_back({"shrink", 1, 0, testzip::Shrink});
  for (int factor = 1; factor <= 4; ++factor) {
    m.push_back({"reduce", static_cast<uint16_t>(factor + 1), 0,
                 [factor](const Bytes& d) { return testzip::Reduce(d, factor); }});
  }
  for (bool literalTree : {true, false}) {
    for (bool dictionary8K : {true, false}) {
      const testzip::ImplodeOptions o{literalTree, dictionary8K};
      m.push_back({"implode", 6, o.Flags(), [o](const Bytes& d) { return testzip::Implode(d, o); }});
    }
  }
  return m;
}

class RoundTrip : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    ResetPlatformHooks();
#endif
  }
};

TEST_F(RoundTrip, EverySampleExtractsToItsInput) {
  const auto inputs = testzip::SampleInputs();
  for (const Method& m : Methods()) {
    for (const auto& in : inputs) {
      // A shrunk stream always carries a first code, so an empty file has no shrunk form.
      if (m.method == 1 && in.data.empty()) continue;
      const Bytes packed = m.encode(in.data);
      const auto x = testzip::ExtractSingle(testzip::LegacyEntry(m.method, m.flags, packed, in.data));
      EXPECT_EQ(x.result, Ok) << m.name << " method " << m.method << " flags " << m.flags << ", " << in.name;
      EXPECT_TRUE(x.output == in.data) << m.name << " method " << m.method << " flags " << m.flags
                                       << ", " << in.name << ": " << x.output.size() << " bytes";
    }
  }
}

// Each decoder leaves the bit reader just behind its data, where ExtractEntry reads the data
// descriptor's CRC (the local header keeps the sizes).
TEST_F(RoundTrip, ADataDescriptorBehindTheDataIsRead) {
  const Bytes text = testzip::SampleText(20000, 12);
  for (const Method& m : Methods()) {
    testzip::Entry e = testzip::LegacyEntry(m.method, m.flags, m.encode(text), text);
    e.descriptor = true;
    e.localSizesZero = false;
    const auto x = testzip::ExtractSingle(e);
    EXPECT_EQ(x.result, Ok) << m.name << " method " << m.method << " flags " << m.flags;
    EXPECT_TRUE(x.output == text) << m.name << " method " << m.method << " flags " << m.flags;
  }
}

#ifndef _WIN32
// The abort key, held when the percentage first changes, ends every method with Aborted; a
// write that fails ends it with WriteError. Neither leaves an output file.
TEST_F(RoundTrip, AbortAndWriteFailures) {
  const Bytes noise = testzip::SampleInputs()[3].data;  // 30000 random bytes
  for (const Method& m : Methods()) {
    const auto entry = testzip::LegacyEntry(m.method, m.flags, m.encode(noise), noise);
    Hooks.KeyState = [](int key) -> SHORT { return key == 27 ? static_cast<SHORT>(0x8000) : 0; };
    const auto aborted = testzip::ExtractSingle(entry, 27);
    ResetPlatformHooks();
    EXPECT_EQ(aborted.result, Aborted) << m.name << " method " << m.method << " flags " << m.flags;
    EXPECT_TRUE(aborted.output.empty()) << m.name;

    Hooks.WriteBudget = 1000;
    const auto failed = testzip::ExtractSingle(entry);
    ResetPlatformHooks();
    EXPECT_EQ(failed.result, WriteError) << m.name << " method " << m.method << " flags " << m.flags;
    EXPECT_TRUE(failed.output.empty()) << m.name;
  }
}

// Refills that deliver 7 bytes at a time put buffer boundaries inside every field (the local
// header is still read whole).
TEST_F(RoundTrip, ShortReadsChangeNothing) {
  const testzip::ShortReads reads(7);
  const Bytes text = testzip::SampleText(40000, 11);
  for (const Method& m : Methods()) {
    const Bytes packed = m.encode(text);
    const auto x = testzip::ExtractSingle(testzip::LegacyEntry(m.method, m.flags, packed, text));
    EXPECT_EQ(x.result, Ok) << m.name << " method " << m.method << " flags " << m.flags;
    EXPECT_TRUE(x.output == text) << m.name << " method " << m.method << " flags " << m.flags;
  }
}
#endif

}  // namespace

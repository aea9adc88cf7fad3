#include "vcstore/version_bytes.h"

#include <gtest/gtest.h>

#include "support/bytes_digest.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "tests/platform/temp_folder.h"

namespace {

// A version the load left on disk is read from its archived copy when
// asked for, and checked then against the digest its line named: other
// bytes, even of the same size, are never handed out as the version.
TEST(VersionBytesOnDisk, ACopyReadLaterIsCheckedAgainstTheDigestItWasSavedWith) {
  testing_files::TempFolder folder;
  const std::string copy = JoinPath(folder.path(), "a.txt.xx1");
  struct Case {
    const char* onDisk;
    bool withDigest;
    bool served;
  };
  const Case cases[] = {
      {"one\n", true, true},    // the bytes it was saved with
      {"uno\n", true, false},   // other bytes of the same size
      {"one\nx", true, false},  // the version's bytes and more
      {"uno\n", false, true},   // a line without a digest: the load's size rule judged it
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(copy, c.onDisk));
    VersionRecord record;
    record.version = 1;
    record.onDisk.Set(copy, 4, c.withDigest ? std::optional<std::uint64_t>(BytesDigest("one\n")) : std::nullopt);
    std::string out;
    std::string why;
    EXPECT_EQ(ReadVersionBytes(record, out, &why), c.served) << c.onDisk;
    if (c.served) {
      EXPECT_EQ(out, c.onDisk);
    } else {
      EXPECT_EQ(why, "damaged: its copy '" + copy + "' does not hold the bytes it was saved with");
      EXPECT_EQ(out, "");
      std::string noted;
      EXPECT_FALSE(VersionBytesOrNote(record, noted));
      EXPECT_EQ(noted, "(unreadable v1: " + why + ")");
    }
  }
}

}  // namespace

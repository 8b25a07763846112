/*
 * Checks how images are moved or copied into a folder together with their sidecar records. For
 * each path in turn a free name is chosen in the destination, the image is transferred, and its
 * record follows under the new name. The first failure ends the batch, and what was transferred
 * before it stays where it is. The tests call transfer_images_body directly, except for the last,
 * which goes through the command that checks the mode text and the update permit.
 */
#include "records/transfer.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "shell/update_coordination.h"
#include "support/command_harness.h"
#include "support/temp_dir.h"

namespace quorvel::records {
namespace {

using testing::exists;
using testing::read_all;

TEST(ImageTransfer, ClashingNamesGetTheNextFreeNumber) {
  testing::TempDir dir;
  const std::string source = dir.write("from/a.jpg", "new");
  dir.write("from/quorvel/a.jpg.json", "{\"rating\":4}");
  const std::string dest = dir.mkdir("to");
  dir.write("to/a.jpg", "old");
  dir.write("to/a_2.jpg", "old2");
  const std::string readme = dir.write("from/README", "r");
  dir.write("to/README", "x");
  const std::string hidden = dir.write("from/.hidden", "h");
  dir.write("to/.hidden", "x");

  // a.jpg and a_2.jpg are taken, so the number goes on to 3 and stands before the extension.
  // README has no extension, and the leading dot of .hidden does not start one, so both get _2 at
  // the end.
  auto moved = transfer_images_body({source, readme, hidden}, dest, TransferMode::move);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, (std::vector<std::string>{dest + "/a_3.jpg", dest + "/README_2", dest + "/.hidden_2"}));
  EXPECT_EQ(read_all(dest + "/a_3.jpg"), "new");
  EXPECT_EQ(read_all(dest + "/a.jpg"), "old");
  EXPECT_EQ(read_all(dest + "/a_2.jpg"), "old2");
  // The record takes the image's new name; under its old one it would belong to the a.jpg that was
  // already there.
  EXPECT_EQ(read_all(dest + "/quorvel/a_3.jpg.json"), "{\"rating\":4}");
  EXPECT_FALSE(exists(source));
  EXPECT_FALSE(exists(dir.at("from/quorvel/a.jpg.json")));
}

TEST(ImageTransfer, IntoItsOwnFolderAndFromTheLegacyDataFolder) {
  testing::TempDir dir;
  const std::string image = dir.write("a.NEF", "raw");
  dir.write("orbisk/a.NEF.json", "{\"rating\":2}");
  // The destination is the image's own folder, so the image itself occupies a.NEF and the move
  // renames it to a_2.NEF. Its record is found in orbisk but written to quorvel.
  auto moved = transfer_images_body({image}, dir.path(), TransferMode::move);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, std::vector<std::string>{dir.at("a_2.NEF")});
  EXPECT_EQ(read_all(dir.at("quorvel/a_2.NEF.json")), "{\"rating\":2}");
  EXPECT_FALSE(exists(dir.at("orbisk/a.NEF.json")));
  EXPECT_FALSE(exists(image));
}

TEST(ImageTransfer, CopyKeepsTheOriginalsAndAStaleRecordIsLeftAlone) {
  testing::TempDir dir;
  const std::string with_record = dir.write("from/a.jpg", "a");
  dir.write("from/quorvel/a.jpg.json", "{\"rating\":1}");
  const std::string without = dir.write("from/b.jpg", "b");
  const std::string dest = dir.mkdir("to");
  // b.jpg brings no record of its own, so the one already waiting under its name is neither
  // replaced nor removed.
  dir.write("to/quorvel/b.jpg.json", "stale");

  auto copied = transfer_images_body({with_record, without}, dest, TransferMode::copy);
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_EQ(read_all(dest + "/a.jpg"), "a");
  EXPECT_EQ(read_all(dest + "/quorvel/a.jpg.json"), "{\"rating\":1}");
  EXPECT_TRUE(exists(dir.at("from/quorvel/a.jpg.json")));
  EXPECT_TRUE(exists(with_record));
  EXPECT_EQ(read_all(dest + "/quorvel/b.jpg.json"), "stale");
}

TEST(ImageTransfer, TheFirstFailureEndsTheBatch) {
  testing::TempDir dir;
  const std::string a = dir.write("from/a.jpg", "a");
  const std::string dest = dir.mkdir("to");
  // A missing destination and one that is a plain file give the same error.
  EXPECT_EQ(transfer_images_body({a}, dir.at("nowhere"), TransferMode::move).error(), kDestinationMissing);
  EXPECT_EQ(transfer_images_body({a}, a, TransferMode::copy).error(), kDestinationMissing);
  EXPECT_TRUE(transfer_images_body({}, dest, TransferMode::move)->empty());

  // The first a has moved by the time the second is looked up, so its source is gone. The caller
  // gets only the error, although one image is already in the destination.
  EXPECT_EQ(transfer_images_body({a, a}, dest, TransferMode::move).error(), kTransferFileNotFound + a);
  EXPECT_TRUE(exists(dest + "/a.jpg"));
  // A folder given as an image is reported as a file not found.
  EXPECT_EQ(transfer_images_body({dir.at("from")}, dest, TransferMode::move).error(),
            kTransferFileNotFound + dir.at("from"));

  // The image moves; its record cannot follow.
  const std::string b = dir.write("from/b.jpg", "b");
  dir.write("from/quorvel/b.jpg.json", "{}");
  const std::string blocked = dir.mkdir("blocked");
  dir.write("blocked/quorvel", "a file where the data folder belongs");
  auto failed = transfer_images_body({b}, blocked, TransferMode::move);
  ASSERT_FALSE(failed.ok());
  // rfind from position 0 tests for a prefix. The end of the message is the underlying cause and
  // is left open.
  EXPECT_EQ(failed.error().rfind(kSidecarNotCarried + b + ": ", 0), 0u) << failed.error();
  // The image is not moved back when its record cannot follow.
  EXPECT_TRUE(exists(blocked + "/b.jpg"));
}

TEST(ImageTransfer, AFailedRenameFallsBackToCopyAndDelete) {
  testing::TempDir dir;
  const std::string a = dir.write("from/a.jpg", "a");
  dir.write("from/quorvel/a.jpg.json", "{}");
  const std::string dest = dir.mkdir("to");
  // As between two file systems: every rename is refused.
  fs::ScopedFault fault([&](fs::Op op, std::string_view path) { return op == fs::Op::rename && path == a ? EXDEV : 0; });
  auto moved = transfer_images_body({a}, dest, TransferMode::move);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(read_all(dest + "/a.jpg"), "a");
  // Copying alone would leave two images; the fallback has to end as a move does, with the source
  // gone.
  EXPECT_FALSE(exists(a));
  EXPECT_TRUE(exists(dest + "/quorvel/a.jpg.json"));
  EXPECT_FALSE(exists(dir.at("from/quorvel/a.jpg.json")));
}

TEST(TransferCommand, ModeIsCheckedAndAPermitHeld) {
  testing::AllCommands c{2};
  c.host.open_window("main");
  testing::TempDir dir;
  const std::string a = dir.write("a.jpg", "a");
  const std::string dest = dir.mkdir("to");

  // The mode is matched by exact case, so "Move" is refused before any file is touched.
  EXPECT_FALSE(c.call("transfer_images", {{"paths", {a}}, {"destination", dest}, {"mode", "Move"}}).ok());
  EXPECT_TRUE(exists(a));
  auto moved = c.call("transfer_images", {{"paths", {a}}, {"destination", dest}, {"mode", "move"}});
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, Json::array({dest + "/a.jpg"}));

  // The image and the folder named in the next call both exist, so its error can only come from
  // the preparation started here.
  ASSERT_TRUE(shell::update_coordinator()->try_begin_preparation("main", c.host).ok());
  EXPECT_EQ(c.call("transfer_images", {{"paths", {dest + "/a.jpg"}}, {"destination", dir.path()}, {"mode", "move"}})
                .error(),
            shell::kUpdatePreparing);
}

}  // namespace
}  // namespace quorvel::records

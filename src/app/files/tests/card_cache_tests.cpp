/*
 * Tests the on-disk cache of cards, the small pictures shown for recent files, both through whole
 * starts and through CardCache directly. A start shows a kept card if the file's stamp still
 * matches; otherwise it reads the file and replaces the entry. The tests tell the two paths apart
 * by changing pixels under an unchanged stamp, by counting the maker's calls, or by damaging the
 * entry on disk. Each simulated start builds its objects anew, so only the cards folder carries
 * anything from one start to the next.
 */
#include "app/files/card_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <thread>

#include "app/core/jobs.hpp"
#include "app/files/thumbnails.hpp"
#include "app/tests/shell_frames.hpp"
#include "kyr_core/channel.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"

namespace brelva {
namespace {

namespace fs = std::filesystem;

struct CardCacheTest : ::testing::Test {
  // The process id keeps test programs running side by side out of each other's folders.
  fs::path folder = fs::temp_directory_path() / ("brelva_cards_" + std::to_string(::getpid()));
  // SetUp makes neither of these two levels, so the cache has to create its own folder.
  fs::path cards = folder / "cache" / "cards";
  void SetUp() override {
    // An earlier run that died before TearDown may have left files under the same process id.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // A flat picture of one colour; BMPs of one size are of one length.
  void write_picture(const fs::path& path, kyr_core::ColorBgra color) {
    kyr_doc::Document document(600, 400);
    document.layers[0].replace_pixels(kyr_core::Surface::filled(600, 400, color));
    const fs::path written = folder / "written.bmp";
    ASSERT_TRUE(kyr_io::save_image_file(document, written, kyr_io::ImageFormat::Bmp, {}));
    // Into the file in place, keeping its inode, as an editor that writes over a file does.
    std::ifstream in(written, std::ios::binary);
    // Opened with in, out and trunc, the file is created when missing, so the same helper serves a
    // picture's first write and its later ones.
    std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) << in.rdbuf();
  }
  static void set_mtime(const fs::path& path, timespec when) {
    // The first time is the last access, the second the last change; both are set to the same
    // instant.
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static timespec mtime(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtim;
  }

  // One start's cards: the state of the path's slot once its job is done.
  ThumbnailSlot start(const fs::path& path, bool keep = true) {
    RecentThumbnails thumbnails;
    // Without a cards folder nothing is looked up or kept, so the card comes from the file itself.
    // That gives the tests a reference to compare kept cards with.
    if (keep) thumbnails.keep_cards_in(cards);
    const std::vector<fs::path> recent{path};
    thumbnails.refresh(recent, nullptr);
    // The job runs on another thread, so the slot is read only after it has settled.
    EXPECT_TRUE(testing::recent_thumbnails_settled(thumbnails, recent));
    ThumbnailSlot slot;
    const auto* ready = std::get_if<ThumbnailSlot::Ready>(&thumbnails.find(path)->state);
    if (ready)
      slot.state = ThumbnailSlot::Ready{ready->rgba, ready->width, ready->height, nullptr};
    else
      slot.state = ThumbnailSlot::Failed{};
    return slot;
  }
  static KeptCard card_of(const ThumbnailSlot& slot) {
    const auto* ready = std::get_if<ThumbnailSlot::Ready>(&slot.state);
    // A failed slot becomes an empty card of no size, so a comparison with a real card fails
    // instead of reading through a null pointer.
    if (!ready) return {};
    return {ready->rgba, ready->width, ready->height};
  }
  // The first pixel's red and blue.
  static std::pair<int, int> red_blue(const KeptCard& card) {
    // No colour has the value -1, so a missing card can't pass for the green picture, whose red
    // and blue are both 0.
    if (card.rgba.empty()) return {-1, -1};
    return {card.rgba[0], card.rgba[2]};
  }
};

TEST_F(CardCacheTest, AKeptCardIsShownForTheFileAsItWasAndMadeAgainOnceTheFileChanges) {
  const fs::path picture = folder / "picture.bmp";
  write_picture(picture, {0, 0, 250, 255});
  const KeptCard fresh = card_of(start(picture, false));
  // The 600 by 400 picture is fitted to a width of 256: 400 * 256 / 600 is 170.67, rounded to 171.
  ASSERT_EQ(fresh.width, 256u);
  ASSERT_EQ(fresh.height, 171u);

  // The first start makes the card and keeps it, pixel for pixel.
  EXPECT_EQ(card_of(start(picture)), fresh);
  const fs::path entry = CardCache(cards, kept_card_bound).entry_file(picture);
  EXPECT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(fs::status(cards).permissions(), fs::perms::owner_all) << "the user's pictures are the user's alone";
  EXPECT_EQ(entry.filename().native().find("picture"), std::string::npos) << "the path is hashed into the name";
  // A new CardCache over the same folder finds the card, so it came from the disk and not from
  // memory.
  EXPECT_EQ(CardCache(cards, kept_card_bound).find(picture, *file_stamp(picture)), fresh);

  // Other pixels under the same length and time (and inode): the kept card
  // is shown, so no later start decodes the file.
  const timespec first_time = mtime(picture);
  write_picture(picture, {250, 0, 0, 255});
  set_mtime(picture, first_time);
  // The file is blue by now and the card still red, which only a card taken from the cache can be.
  EXPECT_EQ(card_of(start(picture)), fresh);

  // The changes run in order on the same picture, each starting from what the one before left;
  // shown is the red and blue expected afterwards.
  struct Change {
    const char* what;
    std::function<void()> make;
    std::pair<int, int> shown;
  };
  const Change changes[] = {
      {"a time a nanosecond later",
       [&] {
         timespec later = first_time;
         // At 999,999,999 nanoseconds the sum wraps to 0, and the next line carries the second.
         later.tv_nsec = (later.tv_nsec + 1) % 1'000'000'000;
         later.tv_sec += later.tv_nsec == 0 ? 1 : 0;
         set_mtime(picture, later);
       },
       {0, 250}},
      {"another file of the same length and time renamed into its place",
       [&] {
         // Taken from the picture as the first change left it. Length and time then agree with the
         // kept stamp, and only the file's identity tells the two apart.
         const timespec before = mtime(picture);
         write_picture(folder / "other.bmp", {0, 250, 0, 255});
         set_mtime(folder / "other.bmp", before);
         fs::rename(folder / "other.bmp", picture);
       },
       {0, 0}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    const KeptCard made = card_of(start(picture));
    EXPECT_EQ(red_blue(made), change.shown);
    EXPECT_EQ(card_of(start(picture)), made) << "the new card is kept in the old one's place";
  }

  // Gone: no card, and none kept for it.
  fs::remove(picture);
  EXPECT_TRUE(std::holds_alternative<ThumbnailSlot::Failed>(start(picture).state));
  // The start that found the file missing also removed its entry.
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(CardCacheTest, AFileThatGivesNoCardIsReadOncePerChangeOfTheFile) {
  const fs::path picture = folder / "broken.png";
  // A PNG signature followed by text where the first chunk belongs: recognised as a PNG, but
  // impossible to decode.
  std::ofstream(picture, std::ios::binary) << "\x89PNG\r\n\x1a\nno chunks follow";
  enum class Maker { Reader, PastTheBudget, OutOfMemory };
  int reads = 0;
  // One start's card job, its maker counting the reads; whether it gave a picture.
  const auto start_with = [&](Maker maker) {
    const CardMaker make = [&](const fs::path& path, kyr_io::Progress& progress) -> ThumbnailMessage {
      ++reads;
      // An exception leaving a thread's function ends the program, so the job has to catch this
      // one and still send its message.
      if (maker == Maker::OutOfMemory) throw std::bad_alloc();
      if (maker == Maker::Reader) return make_card(path, progress);
      // A reading that only ends when stopped.
      while (!progress.stopped()) {
      }
      return {path, std::nullopt, 0, 0};
    };
    auto [sender, receiver] = kyr_core::make_channel<ThumbnailMessage>();
    std::thread job([&, sender = std::move(sender)]() mutable {
      // The 50 ms budget is what stops the endless maker; without it the join below would never
      // return. The real reader has to finish within it too.
      recent_thumbnails_job({picture}, std::move(sender), nullptr, cards, make, std::chrono::milliseconds(50));
    });
    // try_recv doesn't wait, so the job must have ended before the message is asked for.
    job.join();
    const std::optional<ThumbnailMessage> message = receiver.try_recv();
    EXPECT_TRUE(message.has_value());
    return message && message->rgba;
  };
  const auto touch = [&] {
    timespec later = mtime(picture);
    later.tv_sec += 1;
    set_mtime(picture, later);
  };

  struct Case {
    const char* what;
    Maker maker;
    // 1 means the first start's failure was remembered for the second; 2 means nothing was kept
    // and the file was tried again.
    int reads_after_two_starts;
  };
  const Case cases[] = {
      {"refused by its reader", Maker::Reader, 1},
      {"past the processor budget", Maker::PastTheBudget, 1},
      {"memory ran short, which says nothing of the file", Maker::OutOfMemory, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new time makes the file count as changed. Otherwise the refusal remembered from the
    // previous case would answer for this one, and reads would stay 0.
    touch();
    reads = 0;
    EXPECT_FALSE(start_with(c.maker));
    EXPECT_FALSE(start_with(c.maker));
    EXPECT_EQ(reads, c.reads_after_two_starts);
  }

  // Mended: the changed file is read again and its card made.
  write_picture(picture, {0, 0, 250, 255});
  reads = 0;
  EXPECT_TRUE(start_with(Maker::Reader));
  EXPECT_TRUE(start_with(Maker::Reader));
  // Both starts gave a picture from one read: the second took the card the first had kept.
  EXPECT_EQ(reads, 1);
}

TEST_F(CardCacheTest, ADamagedForeignTruncatedOrNonRegularEntryIsIgnoredAndReplaced) {
  const fs::path picture = folder / "picture.bmp";
  write_picture(picture, {0, 0, 250, 255});
  const KeptCard fresh = card_of(start(picture));
  const fs::path entry = CardCache(cards, kept_card_bound).entry_file(picture);
  std::vector<char> whole(fs::file_size(entry));
  std::ifstream(entry, std::ios::binary).read(whole.data(), static_cast<std::streamsize>(whole.size()));
  const auto put = [&](const std::vector<char>& bytes) {
    // The entry may be a folder, pipe or link if an earlier case failed. Writing to it as it
    // stands would fail, wait for a reader, or land in the link's target.
    fs::remove_all(entry);
    std::ofstream(entry, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // A kept card of other pixels in a whole entry: shown only if the damaged ones were read.
  const fs::path elsewhere = folder / "elsewhere.card";

  struct Damage {
    const char* what;
    std::function<void()> make;
  };
  const Damage damages[] = {
      {"a pixel's byte changed",
       [&] {
         std::vector<char> bytes = whole;
         // Flipping one bit leaves the length as it was, so the size alone can't give the damage
         // away.
         bytes[bytes.size() - 100] ^= 0x40;
         put(bytes);
       }},
      {"the checksum changed", [&] {
         std::vector<char> bytes = whole;
         bytes.back() ^= 1;
         put(bytes);
       }},
      {"truncated", [&] { put(std::vector<char>(whole.begin(), whole.end() - 9)); }},
      {"empty", [&] { put({}); }},
      {"a file of another kind", [&] { put(std::vector<char>(whole.size(), 'x')); }},
      {"a folder", [&] {
         fs::remove(entry);
         // A file can't be renamed over a folder, so the cache has to clear the folder away before
         // its new entry fits there.
         fs::create_directory(entry);
       }},
      {"a named pipe", [&] {
         fs::remove(entry);
         // Opening a pipe for reading normally waits for a writer, and there is none: a lookup
         // that did so would hang here.
         ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
       }},
      {"a link to a whole entry", [&] {
         put(whole);
         fs::rename(entry, elsewhere);
         fs::create_symlink(elsewhere, entry);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    damage.make();
    // Asked before the start below, which puts a whole entry back.
    EXPECT_FALSE(CardCache(cards, kept_card_bound).find(picture, *file_stamp(picture)));
    EXPECT_EQ(card_of(start(picture)), fresh);
    // symlink_status doesn't follow links, so a link left in place fails here even though it leads
    // to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    EXPECT_EQ(CardCache(cards, kept_card_bound).find(picture, *file_stamp(picture)), fresh) << "replaced";
  }
  EXPECT_TRUE(fs::is_regular_file(elsewhere)) << "a write through the link would have replaced it";
}

TEST_F(CardCacheTest, TheLeastRecentlyUsedEntriesBeyondTheBoundAreRemoved) {
  const CardCache cache(cards, 4);
  const KeptCard card{std::vector<std::uint8_t>(2 * 3 * 4, 7), 2, 3};
  // Only the second field, the inode, differs between the stamps. The files themselves are never
  // created: keep and find go by the path and stamp they are given.
  const auto stamp_of = [](int i) { return FileStamp{1, static_cast<std::uint64_t>(i), 100, 5}; };
  const auto path_of = [&](int i) { return folder / fmt::format("file{}.png", i); };
  // Each write a later time than the one before, on any file system's clock.
  const auto keep = [&](int i) {
    ASSERT_TRUE(cache.keep(path_of(i), stamp_of(i), card));
    // Pinned to seconds 1000 to 1006, long past, so a use at the present clock outranks every
    // pinned entry.
    set_mtime(cache.entry_file(path_of(i)), {1000 + i, 0});
  };
  for (int i = 0; i < 4; ++i) keep(i);
  // A use keeps the first.
  ASSERT_TRUE(cache.find(path_of(0), stamp_of(0)));
  // Entries 1, 2 and 3 are now the oldest, and each new one pushes out the next of them. Had the
  // use of 0 not counted, its time of 1000 would have made it the first to go.
  for (int i = 4; i < 7; ++i) keep(i);

  std::vector<int> kept;
  for (int i = 0; i < 7; ++i)
    if (cache.find(path_of(i), stamp_of(i))) kept.push_back(i);
  EXPECT_EQ(kept, (std::vector<int>{0, 4, 5, 6}));
  std::size_t files = 0;
  // Counts whatever lies in the folder, so a leftover temporary file would show as well.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cards)) ++files;
  EXPECT_EQ(files, 4u);
  // A card is never given for another file's path or stamp.
  EXPECT_FALSE(cache.find(path_of(4), stamp_of(5)));
  EXPECT_FALSE(cache.find(path_of(7), stamp_of(4)));
}

// What the user asked to forget goes: Clear Menu removes the cleared files'
// cards, each a picture and the file's whole path, and a start removes the
// cards of files that are gone, whichever list they left; the others stay.
TEST_F(CardCacheTest, TheCardsOfClearedFilesAndOfFilesThatAreGoneAreRemoved) {
  const CardCache cache(cards, kept_card_bound);
  const KeptCard card{std::vector<std::uint8_t>(2 * 3 * 4, 7), 2, 3};
  fs::create_directories(folder / "gone folder");
  // The last path lies below a regular file, so looking it up fails because its parent is no
  // folder, a different error from a missing file.
  const fs::path kept = folder / "kept.png", first = folder / "first.png", second = folder / "second.png",
                 gone = folder / "gone.png", gone_with_folder = folder / "gone folder" / "x.png",
                 under_a_file = kept / "x.png";
  std::uint64_t inode = 0;
  for (const fs::path& path : {kept, first, second, gone, gone_with_folder}) {
    std::ofstream(path) << "x";
    ASSERT_TRUE(cache.keep(path, FileStamp{1, ++inode, 1, 5}, card));
  }
  // Kept outside the loop because no file can be created at this path; only its card exists.
  ASSERT_TRUE(cache.keep(under_a_file, FileStamp{1, ++inode, 1, 5}, card));
  fs::remove(gone);
  fs::remove_all(folder / "gone folder");
  const auto has_card = [&](const fs::path& path) { return fs::exists(cache.entry_file(path)); };

  // The three are the deleted file, the one deleted with its folder, and the one below a regular
  // file.
  EXPECT_EQ(cache.forget_gone(), 3u);
  EXPECT_FALSE(has_card(gone));
  EXPECT_FALSE(has_card(gone_with_folder));
  EXPECT_FALSE(has_card(under_a_file));
  for (const fs::path& path : {kept, first, second}) EXPECT_TRUE(has_card(path)) << path;
  EXPECT_EQ(cache.forget_gone(), 0u);

  RecentThumbnails thumbnails;
  thumbnails.keep_cards_in(cards);
  thumbnails.forget_cards({first, second});
  // The cards are removed on a worker, so the checks wait for it to finish.
  EXPECT_TRUE(wait_for_workers(testing::wait_limit));
  EXPECT_FALSE(has_card(first));
  EXPECT_FALSE(has_card(second));
  EXPECT_TRUE(has_card(kept));
}

}  // namespace
}  // namespace brelva

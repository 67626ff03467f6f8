/*
 * Tests the channel that carries platform events to the interface, and the handler that turns a
 * list of opened documents into such events. The tests send through copies of the sender, some
 * from other threads, then drain the receiver and compare the number, order and contents of what
 * arrived. Draining empties the channel, so a second drain shows that nothing was left over or
 * sent since.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/core/events.hpp"
#include "platform/open_documents.hpp"

namespace brelva {
namespace {

// Outlives a test, so a test that reads it sets it to 0 first.
std::atomic<int> repaints{0};
void count_repaint() { ++repaints; }

// Drains the channel. std::get throws on another kind of event, so this suits only tests that send
// nothing but OpenFileEvent.
std::vector<std::filesystem::path> opened_paths(EventReceiver& receiver) {
  std::vector<std::filesystem::path> paths;
  for (PlatformEvent& event : receiver.drain()) paths.push_back(std::get<OpenFileEvent>(event).path);
  return paths;
}

TEST(EventChannel, KeepsOrderAndRepaintsOnceTheLinkIsSet) {
  EventChannel channel = make_event_channel();
  repaints = 0;
  send_ui_event(channel.sender, OpenFileEvent{"a.png"});
  EXPECT_EQ(repaints, 0);  // no context yet: the event waits for the first frame
  channel.receiver.link->set_repaint(&count_repaint);
  PenSample sample;
  sample.pressure = 0.5f;
  send_ui_event(channel.sender, PenSamplesEvent{{sample}});
  send_ui_event(channel.sender, OpenFileEvent{"c.png"});
  // Two, not three: setting the slot asks for no repaint on behalf of the event already waiting.
  EXPECT_EQ(repaints, 2);

  std::vector<PlatformEvent> events = channel.receiver.drain();
  // An ASSERT, since the indexing below would read past the end of a shorter vector.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<OpenFileEvent>(events[0]).path, "a.png");
  EXPECT_FLOAT_EQ(std::get<PenSamplesEvent>(events[1]).samples.at(0).pressure, 0.5f);
  EXPECT_EQ(std::get<OpenFileEvent>(events[2]).path, "c.png");
  EXPECT_TRUE(channel.receiver.drain().empty());
}

TEST(EventChannel, SendingAfterTheReceiverIsGoneIsDroppedSilently) {
  // The lambda returns a copy of the sender, while the channel and its receiver are destroyed as
  // it returns.
  EventSender sender = [] {
    EventChannel channel = make_event_channel();
    return channel.sender;
  }();
  send_ui_event(sender, OpenFileEvent{"late.png"});
  EXPECT_FALSE(sender.sender.send(OpenFileEvent{"later.png"}));
}

TEST(EventChannel, ManySendersOnOtherThreadsLoseNothingAndKeepTheirOwnOrder) {
  EventChannel channel = make_event_channel();
  constexpr int per_thread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t, sender = channel.sender] {
      for (int i = 0; i < per_thread; ++i)
        send_ui_event(sender, OpenFileEvent{std::to_string(t) + "/" + std::to_string(i)});
    });
  // Joined before the drain, so that one drain must find all 8000 events.
  for (std::thread& thread : threads) thread.join();
  std::vector<int> next(4, 0);
  // Each path reads "thread/number". The threads may interleave freely, but the numbers of one
  // thread must come as 0, 1, 2 and so on; the final counts show that none is missing at the end.
  for (const std::filesystem::path& path : opened_paths(channel.receiver)) {
    const int t = std::stoi(path.parent_path().string());
    EXPECT_EQ(std::stoi(path.filename().string()), next[t]++);
  }
  EXPECT_EQ(next, std::vector<int>(4, per_thread));
}

TEST(OpenDocuments, EachFileTravelsAsOneEventInOrder) {
  EventChannel channel = make_event_channel();
  const platform::OpenDocumentsHandler handler(channel.sender);
  // The empty item yields no event, and the file URL arrives as a plain path with its %20 turned
  // into a space.
  const std::vector<std::string> items{"/p/one.png", "", "file:///p/two%20x.brv", "/p/three.ora"};
  handler.handle_open_documents(items);
  EXPECT_EQ(opened_paths(channel.receiver),
            (std::vector<std::filesystem::path>{"/p/one.png", "/p/two x.brv", "/p/three.ora"}));
  handler.handle_open_documents({});
  EXPECT_TRUE(channel.receiver.drain().empty());
}

// A frame that takes the first file of a hand-over takes them all, however
// the frames fall while the files are still being sent: the failures among
// them are told in one message.
TEST(OpenDocuments, AFrameTakesAllTheFilesOfAHandOverOrNone) {
  EventChannel channel = make_event_channel();
  const platform::OpenDocumentsHandler handler(channel.sender);
  std::vector<std::string> items;
  for (int i = 0; i < 1000; ++i) items.push_back("/gone/missing " + std::to_string(i) + ".png");
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    handler.handle_open_documents(items);
    sent = true;
  });
  std::vector<std::size_t> taken;
  for (bool last = false; !last;) {
    // Read before the drain: once it is true, everything has been sent, and the drain that follows
    // takes what is left. Read after it, files sent between the two could be missed.
    last = sent.load();
    if (const std::size_t n = channel.receiver.drain().size(); n > 0) taken.push_back(n);
  }
  sender.join();
  // One entry means that a single drain took all the files; a hand-over split between frames would
  // leave two, such as 400 and 600.
  EXPECT_EQ(taken, std::vector<std::size_t>{1000});
}

// What names no file here travels in its place, as the sentence the user sees.
TEST(OpenDocuments, WhatNamesNoFileHereTravelsAsItsRefusal) {
  EventChannel channel = make_event_channel();
  const platform::OpenDocumentsHandler handler(channel.sender);
  // A web address, an absolute path and a relative name: the first and the last are refused, yet
  // each keeps its place in the order.
  handler.handle_open_documents(std::vector<std::string>{"https://example.com/a.png", "/p/b.png", "c.png"});
  const std::vector<PlatformEvent> events = channel.receiver.drain();
  ASSERT_EQ(events.size(), 3u);
  const auto& remote = std::get<OpenFileEvent>(events[0]);
  EXPECT_TRUE(remote.path.empty());
  EXPECT_EQ(remote.refusal, "https://example.com/a.png: Brelva opens only files on this computer");
  EXPECT_EQ(std::get<OpenFileEvent>(events[1]).path, "/p/b.png");
  EXPECT_TRUE(std::get<OpenFileEvent>(events[1]).refusal.empty());
  EXPECT_TRUE(std::get<OpenFileEvent>(events[2]).path.empty());
  // Only the presence of a refusal is checked for the relative name, not its wording.
  EXPECT_FALSE(std::get<OpenFileEvent>(events[2]).refusal.empty());
}

}  // namespace
}  // namespace brelva

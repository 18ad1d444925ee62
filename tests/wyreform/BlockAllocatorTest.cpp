// Messages and their field strings are cut from shared blocks that go back
// to a cache once every object in them is freed, by whichever thread. A
// block given back too early is handed out again while objects in it still
// live: the checks below see that as an object whose contents changed.
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/block_allocator.h"
#include "korvane/wyreform/repeated_field.h"
#include "korvane/wyreform/descriptor.pb.h"

using namespace korvane::wyreform;

namespace {

// Sizes a parse asks for, with one too large for a block's share.
const size_t kSizes[] = {1, 16, 24, 40, 100, 512, 4096, 5000};

struct Piece {
  unsigned char* memory;
  size_t size;
  unsigned char mark;
};

Piece Make(size_t size, unsigned char mark) {
  Piece piece{static_cast<unsigned char*>(internal::AllocateBlockMemory(size)), size, mark};
  std::memset(piece.memory, mark, size);
  return piece;
}

bool Intact(const Piece& piece) {
  for (size_t i = 0; i < piece.size; ++i)
    if (piece.memory[i] != piece.mark) return false;
  return true;
}

// A request of several hundred tracks' worth of strings and sub-messages.
std::string LargeMessageBytes() {
  FileDescriptorProto file;
  file.set_name("tracks.proto");
  for (int i = 0; i < 400; ++i) {
    DescriptorProto* message = file.add_message_type();
    message->set_name("Track" + std::to_string(i));
    FieldDescriptorProto* field = message->add_field();
    field->set_name("title_of_track_" + std::to_string(i));
    field->set_number(i + 1);
    field->set_default_value(std::string(i % 50, 'x'));
  }
  return file.SerializeAsString();
}

}  // namespace

TEST(BlockAllocator, PiecesFreedOutOfOrderAndOnAnotherThreadLeaveTheLiveOnesIntact) {
  std::vector<Piece> kept;
  for (int round = 0; round < 40; ++round) {
    std::vector<Piece> made;
    for (int i = 0; i < 2000; ++i)
      made.push_back(Make(kSizes[i % (sizeof kSizes / sizeof kSizes[0])], static_cast<unsigned char>(round * 7 + i)));
    // A few pieces outlive their round, most of them alone in their block,
    // while other blocks are taken from the cache and cut again.
    std::vector<Piece> freed;
    for (size_t i = 0; i < made.size(); ++i) (i % 150 == 0 ? kept : freed).push_back(made[i]);
    std::thread freer([&freed] {
      for (auto it = freed.rbegin(); it != freed.rend(); ++it) {
        ASSERT_TRUE(Intact(*it));
        internal::FreeBlockMemory(it->memory, it->size);
      }
    });
    freer.join();
    for (const Piece& piece : kept) ASSERT_TRUE(Intact(piece)) << "round " << round;
  }
  for (const Piece& piece : kept) internal::FreeBlockMemory(piece.memory, piece.size);
}

TEST(BlockAllocator, MessagesParsedOnOneThreadAndDroppedOnAnotherKeepTheirContents) {
  const std::string bytes = LargeMessageBytes();
  std::mutex mutex;
  std::deque<std::unique_ptr<FileDescriptorProto>> handed;
  bool done = false;
  std::thread consumer([&] {
    for (;;) {
      std::unique_ptr<FileDescriptorProto> message;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (handed.empty() && done) return;
        if (!handed.empty()) {
          message = std::move(handed.front());
          handed.pop_front();
        }
      }
      if (!message) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_EQ(bytes, message->SerializeAsString());
    }
  });
  // The producer keeps some messages alive across many parses, so its new
  // messages share blocks with old ones the consumer is freeing.
  std::vector<std::unique_ptr<FileDescriptorProto>> kept;
  for (int i = 0; i < 60; ++i) {
    std::unique_ptr<FileDescriptorProto> message(new FileDescriptorProto);
    ASSERT_TRUE(message->ParseFromString(bytes));
    if (i % 5 == 0) {
      kept.push_back(std::move(message));
    } else {
      std::lock_guard<std::mutex> lock(mutex);
      handed.push_back(std::move(message));
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  consumer.join();
  for (const auto& message : kept) EXPECT_EQ(bytes, message->SerializeAsString());
}

// A thread keeps the largest list array it freed for its next large list;
// handed out whole (its true size) once, and never to two lists at a time.
TEST(BlockAllocator, AFreedLargeListArrayGoesWholeToOneNextLargeList) {
  int count = 3000;
  void** first = internal::AllocatePointerArray(&count);
  ASSERT_GE(count, 3000);
  for (int i = 0; i < count; ++i) first[i] = &count;
  internal::FreePointerArray(first, count);

  int wanted = 1000;
  void** second = internal::AllocatePointerArray(&wanted);
  int another = 1000;
  void** third = internal::AllocatePointerArray(&another);
  EXPECT_NE(third, second);
  EXPECT_EQ(another, 1000);
#ifndef WYREFORM_PLAIN_ALLOCATION
  // (Builds for the sanitizers allocate each array plainly.)
  EXPECT_EQ(second, first);
  EXPECT_EQ(wanted, count);
#endif
  for (int i = 0; i < another; ++i) third[i] = &another;
  for (int i = 0; i < wanted; ++i) second[i] = &wanted;
  for (int i = 0; i < another; ++i) ASSERT_EQ(third[i], &another);
  internal::FreePointerArray(third, another);
  internal::FreePointerArray(second, wanted);

  // Small arrays are cut to the size asked for.
  int small = 10;
  void** cut = internal::AllocatePointerArray(&small);
  EXPECT_EQ(small, 10);
  internal::FreePointerArray(cut, small);

  // A list that grows through small, kept and new arrays keeps its elements.
  RepeatedPtrField<std::string> list;
  for (int i = 0; i < 20000; ++i) *list.Add() = std::to_string(i);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(list.Get(i), std::to_string(i));
}

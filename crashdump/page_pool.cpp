/*
 * Hands out 16-aligned pieces from anonymous mappings. Take fills the tail of the newest block's
 * last page, and otherwise calls TakeBlock, which maps enough whole pages for the piece plus a
 * header and links the block into the list. ReleaseAll unmaps every block at once.
 */
#include "crashdump/page_pool.h"

#include "crashdump/direct_syscalls.h"

#include <sys/mman.h>
#include <unistd.h>

namespace korvane_shardcatch {

namespace {
constexpr unsigned kAlignment = 16;
// Larger requests would overflow the rounding; no caller comes near it.
constexpr unsigned kLargestRequest = 1u << 30;
}  // namespace

PagePool::PagePool()
    : page_size_(static_cast<unsigned>(getpagesize())), last_block_(nullptr), current_page_(nullptr),
      page_offset_(0) {}

PagePool::~PagePool() { ReleaseAll(); }

void* PagePool::Take(unsigned bytes) {
  if (bytes > kLargestRequest) return nullptr;
  if (bytes == 0) bytes = 1;
  // Rounds up to a multiple of 16, so 100 becomes 112 and a zero request becomes 16.
  bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
  if (current_page_ != nullptr && page_size_ - page_offset_ >= bytes) {
    char* piece = current_page_ + page_offset_;
    page_offset_ += bytes;
    if (page_offset_ == page_size_) {
      current_page_ = nullptr;
      page_offset_ = 0;
    }
    return piece;
  }
  // Any tail left on the old current page is abandoned, because TakeBlock replaces the current
  // page.
  return TakeBlock(bytes);
}

void* PagePool::TakeBlock(unsigned bytes) {
  unsigned long needed = static_cast<unsigned long>(bytes) + sizeof(BlockHeader);
  // With 4096-byte pages, a 112-byte piece needs 128 bytes and one page, and that page's other
  // 3968 bytes become the current page.
  unsigned long pages = (needed + page_size_ - 1) / page_size_;
  void* mapping = sys::MMap(nullptr, pages * page_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (sys::MapFailed(mapping)) return nullptr;
  BlockHeader* block = static_cast<BlockHeader*>(mapping);
  block->next = last_block_;
  block->pages = pages;
  last_block_ = block;
  // The rest of the block's last page serves later requests.
  unsigned used_in_last_page = static_cast<unsigned>(needed % page_size_);
  if (used_in_last_page != 0) {
    current_page_ = static_cast<char*>(mapping) + (pages - 1) * page_size_;
    page_offset_ = used_in_last_page;
  } else {
    current_page_ = nullptr;
    page_offset_ = 0;
  }
  return static_cast<char*>(mapping) + sizeof(BlockHeader);
}

void PagePool::ReleaseAll() {
  while (last_block_ != nullptr) {
    // The next link is read first because the unmap removes the header that holds it.
    BlockHeader* next = last_block_->next;
    sys::MUnmap(last_block_, last_block_->pages * page_size_);
    last_block_ = next;
  }
  current_page_ = nullptr;
  page_offset_ = 0;
}

}  // namespace korvane_shardcatch

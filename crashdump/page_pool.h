#ifndef BRELLOW_CRASHDUMP_PAGE_POOL_H
#define BRELLOW_CRASHDUMP_PAGE_POOL_H

namespace korvane_shardcatch {

// Memory for the dump child, which must never touch the heap: whole pages
// mapped straight from the kernel, handed out in pieces and returned only
// all at once. Every piece is a multiple of 16 bytes and 16-aligned.
class PagePool {
 public:
  PagePool();
  ~PagePool();
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  // Null when the kernel gives no more pages; owners then give up the dump.
  void* Take(unsigned bytes);
  void ReleaseAll();

 private:
  // Each mapping starts with this header; blocks form a list, newest first.
  struct BlockHeader {
    BlockHeader* next;
    unsigned long pages;
  };
  static_assert(sizeof(BlockHeader) == 16, "the header keeps pieces 16-aligned");

  void* TakeBlock(unsigned bytes);

  unsigned page_size_;
  BlockHeader* last_block_;
  char* current_page_;
  unsigned page_offset_;
};

}  // namespace korvane_shardcatch

#endif

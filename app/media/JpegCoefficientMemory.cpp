#include "app/media/JpegCoefficientMemory.h"

#include <sys/mman.h>

#include <jerror.h>

namespace {

// Huge pages are this large and start on a multiple of it.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

JpegCoefficientMemory::~JpegCoefficientMemory() { Release(); }

void JpegCoefficientMemory::Install(jpeg_decompress_struct& info) {
  info.client_data = this;
  jpeg_memory_mgr* memory = info.mem;
  _realize = memory->realize_virt_arrays;
  _freePool = memory->free_pool;
  _selfDestruct = memory->self_destruct;
  memory->request_virt_barray = Request;
  memory->realize_virt_arrays = Realize;
  memory->access_virt_barray = Access;
  memory->free_pool = FreePool;
  memory->self_destruct = SelfDestruct;
}

JpegCoefficientMemory& JpegCoefficientMemory::Of(j_common_ptr info) {
  return *static_cast<JpegCoefficientMemory*>(info->client_data);
}

jvirt_barray_ptr JpegCoefficientMemory::Request(j_common_ptr info, int pool, boolean, JDIMENSION blocksPerRow,
                                                JDIMENSION rows, JDIMENSION mostRowsAtOnce) {
  // Block arrays live as long as the image, as libjpeg's own do; fresh
  // pages are zeros, as asked or not.
  if (pool != JPOOL_IMAGE) ERREXIT1(info, JERR_BAD_POOL_ID, pool);
  JpegCoefficientMemory& memory = Of(info);
  if (memory._mapping) ERREXIT(info, JERR_VIRTUAL_BUG);
  memory._arrays.push_back(std::unique_ptr<Array>(new Array{blocksPerRow, rows, mostRowsAtOnce, {}}));
  return reinterpret_cast<jvirt_barray_ptr>(memory._arrays.back().get());
}

void JpegCoefficientMemory::Realize(j_common_ptr info) {
  JpegCoefficientMemory& memory = Of(info);
  memory._realize(info);
  size_t bytes = 0;
  for (const auto& array : memory._arrays) {
    bytes += static_cast<size_t>(array->blocksPerRow) * array->rows * sizeof(JBLOCK);
  }
  if (bytes == 0 || memory._mapping) return;
  // Room to start on a huge page.
  const size_t mapped = bytes + kHugePage;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  memory._mapping = mapping;
  memory._mapped = mapped;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
  // Advice only: where the system has no huge pages to give, pages come as
  // they always do.
  madvise(reinterpret_cast<void*>(start), bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  JBLOCKROW next = reinterpret_cast<JBLOCKROW>(start);
  for (const auto& array : memory._arrays) {
    array->rowStarts.resize(array->rows);
    for (JDIMENSION row = 0; row < array->rows; ++row, next += array->blocksPerRow) array->rowStarts[row] = next;
  }
}

JBLOCKARRAY JpegCoefficientMemory::Access(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION firstRow,
                                          JDIMENSION rows, boolean) {
  Array* array = reinterpret_cast<Array*>(handle);
  if (array->rowStarts.empty() || firstRow > array->rows || rows > array->rows - firstRow ||
      rows > array->mostRowsAtOnce) {
    ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
  }
  return array->rowStarts.data() + firstRow;
}

void JpegCoefficientMemory::FreePool(j_common_ptr info, int pool) {
  JpegCoefficientMemory& memory = Of(info);
  if (pool == JPOOL_IMAGE) memory.Release();
  memory._freePool(info, pool);
}

void JpegCoefficientMemory::SelfDestruct(j_common_ptr info) {
  JpegCoefficientMemory& memory = Of(info);
  memory.Release();
  memory._selfDestruct(info);
}

void JpegCoefficientMemory::Release() {
  if (_mapping) munmap(_mapping, _mapped);
  _mapping = nullptr;
  _mapped = 0;
  _arrays.clear();
}

/*
 * Replaces libjpeg's block-array methods so that all coefficient arrays share one mapping. Request
 * only records each array's shape, Realize maps one region and lays every array's rows in it back
 * to back, and Access hands out row pointers into it. FreePool and SelfDestruct give the mapping
 * back before calling libjpeg's own methods. Each static method finds the object through
 * client_data, which Install sets.
 */
#include "app/media/JpegCoefficientMemory.h"

#include <jerror.h>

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
  // The region is sized once, so a request after realisation is refused.
  if (memory._memory.Data()) ERREXIT(info, JERR_VIRTUAL_BUG);
  memory._arrays.push_back(std::unique_ptr<Array>(new Array{blocksPerRow, rows, mostRowsAtOnce, {}}));
  return reinterpret_cast<jvirt_barray_ptr>(memory._arrays.back().get());
}

void JpegCoefficientMemory::Realize(j_common_ptr info) {
  JpegCoefficientMemory& memory = Of(info);
  // libjpeg's own realisation still runs, for the sample arrays it keeps.
  memory._realize(info);
  size_t bytes = 0;
  for (const auto& array : memory._arrays) {
    bytes += static_cast<size_t>(array->blocksPerRow) * array->rows * sizeof(JBLOCK);
  }
  // A second call finds the region mapped and returns. With a 128-byte JBLOCK, an array of 100
  // blocks a row and 50 rows asks for 640000 bytes.
  if (bytes == 0 || memory._memory.Data()) return;
  if (!memory._memory.Map(bytes)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  JBLOCKROW next = reinterpret_cast<JBLOCKROW>(memory._memory.Data());
  for (const auto& array : memory._arrays) {
    array->rowStarts.resize(array->rows);
    for (JDIMENSION row = 0; row < array->rows; ++row, next += array->blocksPerRow) array->rowStarts[row] = next;
  }
}

JBLOCKARRAY JpegCoefficientMemory::Access(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION firstRow,
                                          JDIMENSION rows, boolean) {
  Array* array = reinterpret_cast<Array*>(handle);
  // With 50 rows, firstRow 48 and rows 3, the check 3 > 50 - 48 refuses the access; written as a
  // subtraction, it cannot overflow.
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
  _memory.Release();
  _arrays.clear();
}

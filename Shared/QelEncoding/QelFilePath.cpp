/*
 * Joins path components by building one new buffer holding both parts and a "/", then handing it
 * to AdoptBuffer, which frees the old content.
 */
#include "Shared/QelEncoding/QelFilePath.h"

#include <cstring>
#include <memory>

void QelFilePath::Append(const QelUtf8String& component) {
  if (component.GetSizeInBytes() == 0 || component.GetError() != 0 || GetError() != 0) return;
  if (GetSizeInBytes() == 0) {
    Assign(component);
    return;
  }
  size_t ownSize = static_cast<size_t>(GetSizeInBytes());
  size_t addedSize = static_cast<size_t>(component.GetSizeInBytes());
  // "usr" + "bin" gives a size of 3 + 1 + 3 = 7, in a buffer of 9 that leaves room for the
  // terminators.
  size_t size = ownSize + 1 + addedSize;
  std::unique_ptr<char[]> buffer(new char[size + 2]);
  std::memcpy(buffer.get(), GetBytes(), ownSize);
  buffer[ownSize] = '/';
  std::memcpy(buffer.get() + ownSize + 1, component.GetBytes(), addedSize);
  AdoptBuffer(buffer.release(), size);
}

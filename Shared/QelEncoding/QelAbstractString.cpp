/*
 * Keeps the buffer handling shared by the string classes. Every content change goes through
 * SetBytes or AdoptBuffer, which keep the buffer null exactly when the size is 0 and add two
 * terminating zero bytes to any content.
 */
#include "Shared/QelEncoding/QelAbstractString.h"

#include <cstring>

QelAbstractString::~QelAbstractString() { delete[] _buffer; }

// The members already hold their default initialisers here, so the first delete inside Assign acts
// on a null pointer.
QelAbstractString::QelAbstractString(const QelAbstractString& other) { Assign(other); }

QelAbstractString& QelAbstractString::operator=(const QelAbstractString& other) {
  Assign(other);
  return *this;
}

const char* QelAbstractString::GetBytes() const { return _size > 0 ? _buffer : ""; }

void QelAbstractString::Assign(const QelAbstractString& other) {
  if (&other == this) return;
  if (other._size == 0 || other._error != 0) {
    SetFailed(other._error);
    return;
  }
  SetBytes(other._buffer, other._size);
}

void QelAbstractString::SetBytes(const void* data, size_t size) {
  if (size == 0) {
    Clear();
    return;
  }
  char* buffer = new char[size + 2];
  // The copy is made before AdoptBuffer frees the old buffer, so data may point into this string's
  // own content.
  std::memcpy(buffer, data, size);
  AdoptBuffer(buffer, size);
}

void QelAbstractString::AdoptBuffer(char* buffer, size_t size) {
  delete[] _buffer;
  _error = 0;
  if (size == 0) {
    delete[] buffer;
    _buffer = nullptr;
    _size = 0;
    return;
  }
  // Two terminators, so UTF-16 content is terminated as well.
  buffer[size] = '\0';
  buffer[size + 1] = '\0';
  _buffer = buffer;
  _size = size;
}

void QelAbstractString::SetFailed(int error) {
  Clear();
  _error = error;
}

void QelAbstractString::Clear() {
  delete[] _buffer;
  _buffer = nullptr;
  _size = 0;
  _error = 0;
}

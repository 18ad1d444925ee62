#ifndef BRELLOW_SHARED_QELENCODING_QELABSTRACTSTRING_H
#define BRELLOW_SHARED_QELENCODING_QELABSTRACTSTRING_H

#include <cstddef>
#include <cstdint>

// Base of the base library's string classes: one owned byte buffer, a size in
// bytes and an error word. Strings never throw; bad input makes them empty
// with a non-zero error word and one log line.
class QelAbstractString {
 public:
  virtual ~QelAbstractString();

  // The content, NUL-terminated; an empty text (never null) when empty.
  const char* GetBytes() const;
  uint64_t GetSizeInBytes() const { return _size; }
  // 0 valid, -1 rejected UTF-8, otherwise a ConversionResult (1..3).
  int GetError() const { return _error; }
  bool IsEmpty() const { return _size == 0; }

  // Takes size, error and bytes of `other`; an empty or invalid source
  // leaves this string empty with the source's error word.
  void Assign(const QelAbstractString& other);

 protected:
  QelAbstractString() = default;
  QelAbstractString(const QelAbstractString& other);
  QelAbstractString& operator=(const QelAbstractString& other);

  // Replaces the content with a copy of `size` bytes (error word 0).
  void SetBytes(const void* data, size_t size);
  // Takes ownership of `buffer` (array new, at least size + 2 bytes) and
  // writes the two terminators after the content.
  void AdoptBuffer(char* buffer, size_t size);
  // Becomes empty with the given error word.
  void SetFailed(int error);
  void Clear();

 private:
  char* _buffer = nullptr;
  uint64_t _size = 0;
  int32_t _error = 0;
};

#endif

/*
 * Streams an upload body from a file, opened once in the constructor and closed in the destructor.
 * The file is removed after closing when the stream was made for a temporary copy. Reads stop at
 * INT32_MAX bytes per call. They tell a true end (0) from a file that ends short of the announced
 * size (-1) by the read position. The announced size, not the file, gives the body length.
 */
#include "Core/upload/MusicFileInputStream.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortCpp.h"

#include <unistd.h>
#include <cerrno>
#include <climits>

MusicFileInputStream::MusicFileInputStream(const QelFilePath& path, size_t size, bool deleteOnClose)
    : _path(path), _size(size), _deleteOnClose(deleteOnClose) {
  // On failure _file stays null, and read, seek and complete_as_file_path all check for that.
  _file = OpenTrackedFile(_path, PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (_file == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error %d opening file <%s>", errno, _path.IsEmpty() ? "" : _path.GetBytes());
  }
}

MusicFileInputStream::~MusicFileInputStream() {
  // The file is closed before it is unlinked.
  if (_file != nullptr) CloseTrackedFile(_file, true);
  if (_deleteOnClose && !_path.IsEmpty()) unlink(_path.GetBytes());
}

int32_t MusicFileInputStream::read(void* buffer, size_t length) {
  if (_file == nullptr || buffer == nullptr) return -1;
  // The count is capped so it always fits the int32_t return.
  const size_t count = fread(buffer, 1, length > INT32_MAX ? INT32_MAX : length, _file);
  if (count > 0) return static_cast<int32_t>(count);
  if (ferror(_file)) return -1;
  // A file that ends short of the size announced for it changed since it
  // was measured: the receiver would wait for bytes that never come.
  const off_t position = ftello(_file);
  // An unknown position (ftello failing) is taken as a true end. With _size 1000 and the file
  // ending at 900, the read returns -1 instead of 0.
  if (position >= 0 && static_cast<uint64_t>(position) < _size) {
    QEL_TRACE(QEL_TRACE_ERROR, "File %s ended at %lld of %llu bytes", _path.GetBytes(),
              static_cast<long long>(position), static_cast<unsigned long long>(_size));
    return -1;
  }
  // 0 reports the end of the body.
  return 0;
}

int32_t MusicFileInputStream::seek(size_t offset) {
  if (_file == nullptr) return -1;
  // Returns fseeko's result: 0, or -1 on failure. The upload treats a negative result as a failed
  // resume.
  return fseeko(_file, static_cast<off_t>(offset), SEEK_SET);
}

// The length is the size given to the constructor, so it matches what the transfer announces even
// if the file changed.
int64_t MusicFileInputStream::get_length() { return static_cast<int64_t>(_size); }

const QelFilePath& MusicFileInputStream::get_path() { return _path; }

size_t MusicFileInputStream::get_size() { return _size; }

QelFilePath MusicFileInputStream::complete_as_file_path(size_t* position) {
  if (_file == nullptr || position == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not complete as file");
    return QelFilePath();
  }
  *position = static_cast<size_t>(ftello(_file));
  return _path;
}

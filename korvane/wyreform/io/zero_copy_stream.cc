#include "korvane/wyreform/io/zero_copy_stream.h"

namespace korvane {
namespace wyreform {
namespace io {

ZeroCopyInputStream::~ZeroCopyInputStream() {}
ZeroCopyOutputStream::~ZeroCopyOutputStream() {}

}  // namespace io
}  // namespace wyreform
}  // namespace korvane

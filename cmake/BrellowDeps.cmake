# Every outside library is found here, through CMake or pkg-config.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
# The tools and the tests run on Debian's python3 (scripts/install-deps), the
# one every machine of the project has, rather than on whichever python3
# comes first in PATH: a newcomer's build and CI's run the same interpreter.
if(NOT DEFINED CACHE{Python3_EXECUTABLE} AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()

pkg_check_modules(LOG4CXX REQUIRED IMPORTED_TARGET liblog4cxx)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(FLACPP REQUIRED IMPORTED_TARGET flac++)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
# Tests make their own Ogg Vorbis files.
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
pkg_check_modules(XERCESC REQUIRED IMPORTED_TARGET xerces-c)
# Album art is decoded by these alone; the image library gets only pixels.
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
# Tests make PNG headers of their own.
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBACL REQUIRED IMPORTED_TARGET libacl)

# Libraries without pkg-config files.
find_library(MP3LAME_LIBRARY NAMES mp3lame REQUIRED)
find_path(MP3LAME_INCLUDE_DIR lame/lame.h REQUIRED)
find_library(FAAD_LIBRARY NAMES faad REQUIRED)
find_path(FAAD_INCLUDE_DIR neaacdec.h REQUIRED)
find_library(FREEIMAGE_LIBRARY NAMES freeimage REQUIRED)
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)

# The user interface; LinguistTools (qttools5-dev) turns translations into .qm files.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network WebEngineWidgets LinguistTools)

find_package(GTest)
find_package(benchmark)

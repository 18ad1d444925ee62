#ifndef BRELLOW_MUSICTRANSCODER_LAYER3HUFFMAN_H
#define BRELLOW_MUSICTRANSCODER_LAYER3HUFFMAN_H

#include "MusicTranscoder/BitReader.h"

// The Huffman codes of MPEG-1 Layer III: the 32 tables of the big-values
// region (pairs, with escape bits and signs) and the two tables of the
// count1 region (quadruples of -1, 0, 1).
class Layer3Huffman {
 public:
  // Whether `table` (0 to 31) is a table a stream may select; 4 and 14 are
  // not defined.
  static bool IsTable(unsigned table);
  // Decodes one pair with its escape bits and signs. False when the code
  // runs past the reader's window or the table is not defined.
  static bool DecodePair(BitReader& bits, unsigned table, int& x, int& y);
  // Decodes one quadruple of the count1 region with table A (0) or B (1),
  // signs included. False when it runs past the reader's window.
  static bool DecodeQuad(BitReader& bits, unsigned table, int values[4]);
};

#endif

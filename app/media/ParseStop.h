#ifndef BRELLOW_APP_MEDIA_PARSESTOP_H
#define BRELLOW_APP_MEDIA_PARSESTOP_H

class Processor;

// Lets the long reads of a parse (a content hash over a large file, a walk
// of its frames) see that their thread must stop, without a stop argument
// through every parser: while a ParseStop lives, the parses on its thread
// end as soon as its processor must shut down, and fail. A parse on a thread
// without one runs to its end.
//
// A parse that failed this way says nothing about the file: the caller asks
// its processor before storing the failure.
class ParseStop {
 public:
  explicit ParseStop(const Processor& processor);
  ~ParseStop();
  ParseStop(const ParseStop&) = delete;
  ParseStop& operator=(const ParseStop&) = delete;

  // Whether the processor of the calling thread's innermost ParseStop must
  // shut down; asked once per block read.
  static bool Requested();

 private:
  const Processor& _processor;
  const ParseStop* _outer;
};

#endif

/*
 * Each thread keeps a chain of live ParseStops, innermost first, linked through _outer; Requested
 * asks only the innermost one's processor.
 */
#include "app/media/ParseStop.h"

#include "Shared/QelThread/Processor.h"

namespace {

thread_local const ParseStop* current = nullptr;

}  // namespace

ParseStop::ParseStop(const Processor& processor) : _processor(processor), _outer(current) { current = this; }

ParseStop::~ParseStop() { current = _outer; }

bool ParseStop::Requested() { return current != nullptr && current->_processor.MustShutdown(); }

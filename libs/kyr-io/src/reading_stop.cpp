/*
 * Keeps this thread's stop request in a thread-local pointer, which scopes set and restore as they
 * nest.
 */
#include "reading_stop.hpp"

namespace kyr_io {

namespace {

thread_local Progress* current_stop = nullptr;

}  // namespace

ReadingStopScope::ReadingStopScope(Progress* progress) : before_(current_stop) { current_stop = progress; }

ReadingStopScope::~ReadingStopScope() { current_stop = before_; }

Progress* reading_stop() { return current_stop; }

}  // namespace kyr_io

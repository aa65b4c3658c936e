// The PC side's account of what its link does (which lines a search greeted, at what rate, and
// which one answered), one line per event, written as it happens so that a run that hangs or is
// killed still leaves it. $QVCAM_LINK_TRACE names where it goes: a file, appended to, or "-" for
// standard error; unset or empty, nowhere. A program may set its own sink instead.
#pragma once

#include <functional>
#include <string>

namespace qv::camlink {

using TraceSink = std::function<void(const std::string& line)>;

// Replaces where the lines go; an empty sink turns tracing off. The environment is read no more.
void SetTraceSink(TraceSink sink);
// Forgets the sink set, so that the next line goes where $QVCAM_LINK_TRACE says again.
void ClearTraceSink();
// True when a line would go somewhere, so that callers build no text for nobody.
bool Tracing();
// One line, without its end; milliseconds since the first line are put in front.
void TraceLine(const std::string& line);

}  // namespace qv::camlink

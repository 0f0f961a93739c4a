// The parts of the output's replacement that both systems share: the
// commit and the discarding of the temporary file.
#include "output_target.h"

namespace reljoin {

OutputTarget::~OutputTarget() { discard_temporary(); }

bool OutputTarget::commit() {
  const bool written = file_.close();
  if (!replacing()) return written;
  if (!written) {
    discard_temporary();
    return false;
  }
  // In the same directory: the output holds its old content or the whole
  // report, never part of it.
  return move_into_place();
}

void OutputTarget::discard_temporary() {
  if (!replacing()) return;
  file_.close();
  remove_temporary();
}

}  // namespace reljoin

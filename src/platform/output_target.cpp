// The parts of the output's replacement that both systems share: the
// commit and the discarding of the temporary file.
#include "output_target.h"

namespace reljoin {

OutputTarget::~OutputTarget() { discard_temporary(); }

bool OutputTarget::commit() {
  const bool written = file_.close();
  if (temp_.empty()) return written;
  if (!written) {
    discard_temporary();
    return false;
  }
  // The same directory, so a rename: the output holds its old content or
  // the whole report, never part of it.
  const bool moved = move_into_place(temp_, target_);
  temp_.clear();
  return moved;
}

void OutputTarget::discard_temporary() {
  if (temp_.empty()) return;
  file_.close();
  remove_temporary(temp_);
  temp_.clear();
}

}  // namespace reljoin

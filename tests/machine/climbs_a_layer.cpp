// The machine layer reaching up to the board: the build must refuse it (a CTest builds this and
// expects the include not to be found).
#include "board/board.h"

#include "reader_source.h"

namespace zelvsc::daemon {

unsigned LoadReaderCount(std::optional<unsigned> readersOption) { return readersOption.value_or(1); }

}  // namespace zelvsc::daemon

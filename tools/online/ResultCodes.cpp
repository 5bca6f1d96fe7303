#include "ResultCodes.h"

int ExitStatusOf(ResultCode code, bool lineWritten) {
    if (!lineWritten) return ExitNoResultLine;
    return code == ResultCode::Success ? ExitSuccess : ExitReadFailed;
}

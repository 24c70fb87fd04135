#pragma once

namespace kaldo::sspi {

// Results of the slave SPI programming engine: 0 success, negative failures.
constexpr int OK = 0;
constexpr int ALGORITHM_NOT_OPENED = -1;
constexpr int DATA_FILE_INVALID = -2;  // not opened, or its header is not valid
constexpr int UNSUPPORTED_VERSION = -3;
constexpr int HEADER_SUM_MISMATCH = -4;
constexpr int MALFORMED_HEADER = -6;
constexpr int ALGORITHM_ERROR = -11;
constexpr int DATA_ERROR = -12;
constexpr int TRANSPORT_ERROR = -13;
constexpr int LOOP_NEVER_SUCCEEDED = -14;
constexpr int VERIFY_MISMATCH = -20;  // read-back differs from the expected data

}  // namespace kaldo::sspi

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

// What a result means, for the record of a failed update.
constexpr const char* ResultText(int result) {
    switch (result) {
        case OK:
            return "success";
        case ALGORITHM_NOT_OPENED:
            return "the algorithm file cannot be opened";
        case DATA_FILE_INVALID:
            return "the data file cannot be opened or its header is not valid";
        case UNSUPPORTED_VERSION:
            return "the algorithm file's version is not supported";
        case HEADER_SUM_MISMATCH:
            return "the algorithm file's header sum does not match";
        case MALFORMED_HEADER:
            return "the algorithm file's header is malformed";
        case ALGORITHM_ERROR:
            return "the algorithm file holds an operation that is not valid";
        case DATA_ERROR:
            return "the data file holds less or other data than the algorithm asks for";
        case TRANSPORT_ERROR:
            return "the transfer to the FPGA failed";
        case LOOP_NEVER_SUCCEEDED:
            return "the FPGA never gave the answer the algorithm waits for";
        case VERIFY_MISMATCH:
            return "what the FPGA read back differs from the expected data";
        default:
            return "the programming engine failed";
    }
}

}  // namespace kaldo::sspi

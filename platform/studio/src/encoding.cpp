/*
 * Maps known encoding numbers to iconv names; any other number gives null, which ConvertText takes
 * as an encoding it cannot convert.
 */
#include "studio/encoding.h"

namespace studio {

const char* IconvName(uint32_t encoding) {
    switch (encoding) {
    case kEncodingMacRoman: return "MACINTOSH";
    case kEncodingUTF16: return "UTF-16LE";
    case kEncodingWindowsLatin1: return "CP1252";
    case kEncodingASCII: return "ASCII";
    case kEncodingUTF8: return "UTF-8";
    case kEncodingUTF32: return "UTF-32LE";
    default: return nullptr;
    }
}

}  // namespace studio

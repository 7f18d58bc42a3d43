// Parameterised tests over the codec table: INSTANTIATE_TEST_SUITE_P(EveryFormat, Suite,
// testing::ValuesIn(codecs::Codecs()), codecs_test::CodecName) gives one case per format, named
// by it, so a format added to the table is tested without a change here.
#pragma once

#include <codecs/codecs.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace codecs {

// Failure messages name the format instead of dumping the record's bytes.
inline void PrintTo(const Codec& codec, std::ostream* out) { *out << codec.name; }

}  // namespace codecs

namespace codecs_test {

inline std::string CodecName(const testing::TestParamInfo<codecs::Codec>& info) { return info.param.name; }

}  // namespace codecs_test

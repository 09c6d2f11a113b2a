// What every form shares: the yes/no rule.
#include "frame/forms.h"

#include <gtest/gtest.h>

namespace cd {
namespace {

TEST(YesNo, EmptyOrStartingWithNIsNo) {
  struct Case {
    const char* answer;
    bool yes;
  } cases[] = {{"", false},   {"n", false},  {"N", false},    {"no", false},
               {"No", false}, {"NO", false}, {"nope", false}, {"y", true},
               {"yes", true}, {"x", true},   {" n", true},    {"1", true}};
  for (auto c : cases) EXPECT_EQ(IsYes(c.answer), c.yes) << "[" << c.answer << "]";
}

}  // namespace
}  // namespace cd

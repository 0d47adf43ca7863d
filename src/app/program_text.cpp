#include "app/program_text.h"

namespace Quillory {

using RawLayer::RawString;

const RawString& ProgramName() {
    static const RawString name = RawString::FromProgramText("Quillory");
    return name;
}

const RawString& UsageText() {
    static const RawString usage = RawString::FromProgramText(
        "Arguments = [-r|[-t] Text|-l [Tag]] [-c|-s [Tag]|-x [Tag]] "
        "[-wu|-wl|-wc|-wv|-ws|-wd|-wa]* [-ms|-ma|-md|-ml|-mr]* "
        "[-az|-ak|-aa|-ah|-ag|-an|-ac|-as|-ax]*");
    return usage;
}

}  // namespace Quillory

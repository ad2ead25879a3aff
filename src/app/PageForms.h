// The pages' forms compiled into the program from their .ui files, which stay their source: the
// loader builds a page from its code instead of reading and parsing the form at every start.
#pragma once

namespace pivora {
void addPageForms();
}

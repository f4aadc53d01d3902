#pragma once

namespace nubo::compose {

// White space as the dotenv reader and the trimming of values understand it (ASCII white
// space, NEL, no-break space and the other Unicode space separators).
bool IsUnicodeSpace(char32_t rune);

} // namespace nubo::compose

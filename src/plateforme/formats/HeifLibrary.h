#pragma once

namespace plateforme {

// Registers libheif's plugins, once for the program's life, before its reader or its encoder is
// used.
void InitHeif();

} // namespace plateforme

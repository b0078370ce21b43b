#pragma once

// The community site, opened by the main window's link label and by the About window's banner
// (the link label's text in Unit1.ui and the metainfo file repeat it).
inline constexpr char kSiteKelmo[] = "http://kelmo-resizer.org";

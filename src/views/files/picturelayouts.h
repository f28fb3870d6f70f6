#pragma once
// Puts the icon grid (icon, list and tile layouts) and the gallery into the
// panes' shared file layout, each with the pane's item model, opening items
// and activating the pane through the window model. The program calls it
// once at start; tests of other layouts leave it out.
//
// Main thread.

namespace tarnwick::views::PictureLayouts {

void install();

} // namespace tarnwick::views::PictureLayouts

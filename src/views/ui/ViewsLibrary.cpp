// Anchors the views library while it has no other source.
namespace OrrinvaleViews {
int libraryAnchor = 0;
}

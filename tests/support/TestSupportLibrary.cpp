// Anchors the test-support library while it has no other source.
namespace OrrinvaleTestSupport {
int libraryAnchor = 0;
}

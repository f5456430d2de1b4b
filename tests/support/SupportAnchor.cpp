// Keeps the support library non-empty; the fakes are mostly header-only.
namespace tonelane_test_support {
int anchor = 0;
}

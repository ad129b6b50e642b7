// pimtest_strings: a module that holds nothing but the string tables of
// fixture_strings.rc, for the suite to load and read in different languages.
extern "C" int PimTestStringsModule() { return 1; }

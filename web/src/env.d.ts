/** True only in test builds; the page-side test accessors exist only then. */
declare const __VANTOREL_TEST_HOOKS__: boolean;

#pragma once

// Each returns the number of failed test functions (QTest::qExec).
int RunDialogUnitsTests(int argc, char** argv);
int RunWindowTests(int argc, char** argv);

#pragma once

// Each returns the number of failed test functions (QTest::qExec).
int RunDialogUnitsTests(int argc, char** argv);
int RunWindowTests(int argc, char** argv);
int RunChooserTests(int argc, char** argv);
int RunProgramTests(int argc, char** argv);

@echo off
rem Starts the demo operator, the local web SMS form that the example sections of
rem plugins\parvel.ini describe. Close this window (or press Ctrl+C) to stop it.
if "%DEMO_OPERATOR_PORT%"=="" set DEMO_OPERATOR_PORT=47110
echo Starting the demo operator on port %DEMO_OPERATOR_PORT%: the example operators of
echo plugins\parvel.ini send to it. Open http://127.0.0.1:%DEMO_OPERATOR_PORT%/outbox to see
echo what it accepted. Close this window to stop it.
"%~dp0demo-operator.exe" --port %DEMO_OPERATOR_PORT% %*
if errorlevel 1 pause

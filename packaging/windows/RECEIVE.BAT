@echo off
rem A receive run for the board in C:\BBS, by hand or from Task Scheduler.
rem BRIMLET.CFG is read from the current directory, so go there first.
cd /d C:\BBS
C:\BBS\brimlet.exe /F --log C:\BBS\DATA\BRIMLET.LOG --keep --dupes --quiet
exit /b %ERRORLEVEL%

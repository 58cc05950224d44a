// The application object: it owns the server's start-up and shut-down, its
// idle loop, the configuration watch and the user rights. One exists per
// process; the headless server creates it in main.
#pragma once

class CPageEngine;
class CPagerDoc;

class CMoltraneApp {
public:
    CMoltraneApp(const CMoltraneApp&) = delete;
    CMoltraneApp& operator=(const CMoltraneApp&) = delete;

    // --- Start-up, shut-down, log writers and application services ---

    // --- Idle loop, configuration watch and reload ---

    // --- User rights and database connections ---

private:
    // --- Start-up, shut-down, log writers and application services ---

    // --- Idle loop, configuration watch and reload ---

    // --- User rights and database connections ---
};

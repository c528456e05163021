// Command routing of the frames: a command id goes along a chain of targets until one handles
// it. Before a menu opens and before a command runs, the same chain is asked for the command's
// state; a command that no target handles is greyed, and a greyed command never runs.
#pragma once

class CCmdUI {
public:
    explicit CCmdUI(int id) : m_id(id) {}
    int id() const { return m_id; }
    void Enable(bool enabled = true) { m_enabled = enabled; }
    void SetCheck(bool checked = true) { m_checked = checked; }
    bool isEnabled() const { return m_enabled; }
    bool isChecked() const { return m_checked; }

private:
    int m_id;
    bool m_enabled = true;
    bool m_checked = false;
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // With update null: runs the command. Otherwise fills in its state. True when this target
    // (or one it routes to) handles the command.
    virtual bool OnCmdMsg(int id, CCmdUI* update) = 0;
};

// The desktop shell (GTK + WebKitGTK) lands here.

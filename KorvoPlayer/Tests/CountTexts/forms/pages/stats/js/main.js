const streak = countText(d.listeningStreak, " day", " days");

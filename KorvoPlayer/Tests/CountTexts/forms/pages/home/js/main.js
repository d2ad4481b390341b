const weeks = countText(n, "week", "weeks");
